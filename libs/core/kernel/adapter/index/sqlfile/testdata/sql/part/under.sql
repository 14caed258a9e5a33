-- Whether p lies under the prefix {1} and is of the kinds {2}.
-- A second line of comment.
substr(p, 1, length({1})) = {1}
  AND kind IN (SELECT value FROM json_each({2}, '$.{x}'))
