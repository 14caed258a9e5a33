-- The vault of every slot of each storage chunk, as 64-bit integers.
SELECT rowid, data FROM chunks_vec_metadatachunks00
