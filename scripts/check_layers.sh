#!/usr/bin/env bash
# Checks that includes run downwards only. Each folder under src/ may include
# its own files and the folders of the layers below it, never a folder of its
# own layer or above. Test files may also include the harness in tests/.
# Prints each include that runs back up as file:line and fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# The layers, bottom first; folders on one line share a layer.
layers=(
  "platform"
  "core"
  "store"
  "assistant"
  "sources/sales audio"
  "sources/business"
  "voice"
  "companion integrations"
  "shell"
  "bridge"
  "main"
)

declare -A rank
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do rank[$folder]=$i; done
done

# The layer folder a path under src/ belongs to ("main" for src/main.cpp).
folder_of() {
  local rel=${1#src/}
  case $rel in
    */*) ;;
    *) echo main; return ;;
  esac
  local first=${rel%%/*} rest=${rel#*/}
  if [[ -n ${rank[$first]+x} ]]; then echo "$first"; return; fi
  local second=${rest%%/*}
  if [[ $rest == */* && -n ${rank[$first/$second]+x} ]]; then echo "$first/$second"; return; fi
  echo ""
}

status=0
while IFS= read -r file; do
  own=$(folder_of "$file")
  if [[ -z $own ]]; then
    echo "$file: folder not in the layer list (scripts/check_layers.sh)"
    status=1
    continue
  fi
  while IFS=: read -r line target; do
    [[ $target == tests/* && $file == *_test.cpp ]] && continue
    [[ $target != */* ]] && continue  # generated headers (version.h)
    to=$(folder_of "src/$target")
    if [[ -z $to ]]; then
      echo "$file:$line: includes \"$target\", outside every layer"
      status=1
    elif [[ $to != "$own" && ${rank[$to]} -ge ${rank[$own]} ]]; then
      echo "$file:$line: includes \"$target\": $own may only include layers below it"
      status=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | sed -E 's/^([0-9]+):[^"]*"([^"]+)".*/\1:\2/')
done < <(find src -name '*.h' -o -name '*.cpp' | sort)

if [[ $status -ne 0 ]]; then
  echo "layering check failed: includes must run downwards (order in scripts/check_layers.sh)"
fi
exit $status
