-- The bits of every slot of each storage chunk, slot after slot.
SELECT rowid, vectors FROM chunks_vec_vector_chunks00
