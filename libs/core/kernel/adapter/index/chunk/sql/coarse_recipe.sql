-- The recipe whose vectors fill the coarse index.
SELECT recipe FROM coarse_recipe WHERE id = 1
