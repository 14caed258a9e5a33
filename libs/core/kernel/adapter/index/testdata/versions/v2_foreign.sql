-- Some other program's database at version 2: not an index of ours.
CREATE TABLE contacts (name TEXT);
INSERT INTO contacts VALUES ('Ada');
PRAGMA user_version = 2;
