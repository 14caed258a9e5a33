-- An ordinary SQLite database with tables at version 0.
CREATE TABLE contacts (name TEXT);
INSERT INTO contacts VALUES ('Ada');
