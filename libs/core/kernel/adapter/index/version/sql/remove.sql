DELETE FROM text_versions WHERE vault = ?1 AND path = ?2 AND plugin_id = ?3 AND key = ?4
