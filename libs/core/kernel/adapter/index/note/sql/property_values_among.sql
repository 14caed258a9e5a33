-- What property_values_of_label answers, kept to the notes whose value at
-- the key may be one of the texts or a list holding one, and to any note
-- whose frontmatter holds a backslash: an escaped text may decode otherwise
-- here than where the caller decodes it, so the caller decides for those.
-- Without an escape a text stands in the stored JSON as it is, between
-- quotes, so a note whose frontmatter holds none of the texts quoted is
-- passed over before its JSON is read. A text quoted anywhere else in the
-- frontmatter lets its note through too; the caller tests every value.
-- ?1: the vault's row, ?2: the path '$."<key>"', ?3: the texts (a JSON
-- array), ?4 to ?7: the texts each between double quotes when there are at
-- most four (NULL for each one fewer), else all NULL; ?8 to ?11: as ?4 to
-- ?7, of other texts a note kept must hold one of too, all NULL for none
-- (tested only beside ?4 to ?7, and as they are: a text quoted anywhere,
-- or a backslash, lets the note through).
SELECT s.path, json_type(n.frontmatter, ?2),
       CASE WHEN json_type(n.frontmatter, ?2) IN ('text', 'true', 'false', 'null') THEN n.frontmatter ->> ?2
            ELSE n.frontmatter -> ?2 END
FROM notes n
JOIN sources s ON s.id = n.source_id
-- One CASE, so that the cheap tests run first: SQLite puts terms with a
-- subquery after the others. Up to four texts are looked for with the
-- backslash in one pass over the frontmatter.
WHERE n.vault_id = ?1 AND n.frontmatter IS NOT NULL
  AND CASE
    WHEN NOT (
      CASE WHEN ?4 IS NOT NULL THEN holds_any(n.frontmatter, '\', ?4, ?5, ?6, ?7)
             AND (?8 IS NULL OR holds_any(n.frontmatter, '\', ?8, ?9, ?10, ?11))
           ELSE instr(n.frontmatter, '\') > 0
             OR EXISTS (SELECT 1 FROM json_each(?3) t WHERE instr(n.frontmatter, '"' || t.value || '"') > 0) END
    ) THEN 0
    ELSE json_type(
      CASE WHEN json_valid(n.frontmatter) THEN
        CASE WHEN json_type(n.frontmatter) = 'object' THEN n.frontmatter END
      END, ?2) IS NOT NULL
  END
-- No ORDER BY: the caller sorts the few rows kept, cheaper than the
-- statement's own sorting of them.
