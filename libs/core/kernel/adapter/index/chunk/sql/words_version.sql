-- This connection's data version as file_data_version() tells it, after a
-- read of the file (which brings it up to date).
SELECT (SELECT count(*) FROM sqlite_schema), file_data_version()
