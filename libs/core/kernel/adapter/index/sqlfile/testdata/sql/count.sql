-- Counts the rows.

  SELECT count(*) FROM t  

