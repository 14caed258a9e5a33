UPDATE text_versions SET vault = ?1 WHERE id IN (SELECT value FROM json_each(?2))
