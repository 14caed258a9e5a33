-- A database with tables at a negative version.
CREATE TABLE contacts (name TEXT);
PRAGMA user_version = -3;
