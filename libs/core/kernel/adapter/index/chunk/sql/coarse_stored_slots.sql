-- Where the vector table stores each row's bits: the storage chunk and the
-- slot in it, by row.
SELECT rowid, chunk_id, chunk_offset FROM chunks_vec_rowids ORDER BY rowid
