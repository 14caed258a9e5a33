-- The path itself and every path under it as a folder (?3 is the path and
-- "/", ?4 the path and "0", the character after "/").
SELECT path, plugin_id, key, source_version_id, source_property_key, source_property_value, kind, file, input_hash,
       text_hash, create_time
FROM text_versions
WHERE vault = ?1 AND (path = ?2 OR (path >= ?3 AND path < ?4))
ORDER BY id
