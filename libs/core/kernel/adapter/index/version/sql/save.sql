-- A version recorded before keeps its row, and with it its place in lists.
INSERT INTO text_versions (vault, path, plugin_id, key, source_version_id, source_property_key,
                           source_property_value, kind, file, input_hash, text_hash, create_time)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)
ON CONFLICT (vault, path, plugin_id, key) DO UPDATE SET
  source_version_id = excluded.source_version_id,
  source_property_key = excluded.source_property_key,
  source_property_value = excluded.source_property_value,
  kind = excluded.kind,
  file = excluded.file,
  input_hash = excluded.input_hash,
  text_hash = excluded.text_hash,
  create_time = excluded.create_time
