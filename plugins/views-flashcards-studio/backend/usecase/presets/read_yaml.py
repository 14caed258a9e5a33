# Reads a note's frontmatter with PyYAML and prints it as sorted JSON, so a
# test can compare what a strict outside reader makes of a saved preset.
import json
import sys

import yaml

text = open(sys.argv[1], encoding="utf-8").read()
parts = text.split("---\n")
print(json.dumps(yaml.safe_load(parts[1]), sort_keys=True, default=str))
