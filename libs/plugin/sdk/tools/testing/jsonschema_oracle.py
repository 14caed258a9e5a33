"""python3-jsonschema as an outside judge of the tool framework's schemas.

  jsonschema_oracle.py schemas FILE...           every file must hold a valid draft 2020-12 schema
  jsonschema_oracle.py instances SCHEMA CORPUS   one line per corpus line: 1 valid, 0 invalid, x not JSON
"""
import json
import sys

from jsonschema import Draft202012Validator


def main():
    mode = sys.argv[1]
    if mode == "schemas":
        for path in sys.argv[2:]:
            with open(path, encoding="utf-8") as f:
                Draft202012Validator.check_schema(json.load(f))
        print("ok")
        return
    with open(sys.argv[2], encoding="utf-8") as f:
        validator = Draft202012Validator(json.load(f))
    with open(sys.argv[3], encoding="utf-8") as f:
        for line in f:
            try:
                instance = json.loads(line)
            except ValueError:
                print("x")
                continue
            print("1" if validator.is_valid(instance) else "0")


if __name__ == "__main__":
    main()
