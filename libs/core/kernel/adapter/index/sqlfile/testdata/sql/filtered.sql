-- Rows under a prefix.
SELECT p FROM t WHERE ok AND {{under(?1, json_array(?2, ','))}}
