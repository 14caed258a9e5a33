DELETE FROM text_versions WHERE vault = ?1 AND plugin_id = ?2
