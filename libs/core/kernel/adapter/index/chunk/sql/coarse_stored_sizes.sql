-- The number of slots of each storage chunk of the vector table.
SELECT chunk_id, size FROM chunks_vec_chunks
