-- A source row; its note, headings, links, problems and chunks go with it.
-- ?1: the source's row.
DELETE FROM sources WHERE id = ?1
