-- The database's data version as this connection sees it: it changes
-- whenever another connection commits.
PRAGMA data_version
