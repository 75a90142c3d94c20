# A picture dropped on the settings' drop zone as the signature, for the
# inputs signature_*.sh: they set $picture (its file name, by which the page
# knows its type) and define make_picture FILE. The page is the program's
# own with bench/host_memory/drop_signature.js loaded beside it, the way the
# end-to-end tests drive it; the page takes the picture from its own folder
# (the host serves it, holding it for a moment, before the drop) and drops
# it. drive returns once the program has installed the picture (or said it
# could not). A dropped picture reaches the host as a data URL of at most
# 16 MiB: a file of at most 12 MiB.

prepare() {
  web="$home/web"
  cp -r "$root/web" "$web"
  mkdir -p "$web/e2e"
  cp "$root/tests/e2e_web/page_helpers.js" "$root/tests/e2e_web/drive.js" "$inputs/drop_signature.js" "$web/e2e/"
  sed -i 's|<script type="module" src="app.js"></script>|&\n  <script type="module" src="e2e/drop_signature.js?picture='"$picture"'"></script>|' "$web/index.html"
  grep -q drop_signature "$web/index.html" || { echo "index.html no longer loads app.js as expected" >&2; exit 1; }
  make_picture "$web/e2e/$picture"
  echo "picture: $picture, $(stat -c %s "$web/e2e/$picture") bytes"
}

drive() {
  local log="$home/.local/state/Vendrel Dideruvod.log"
  for _ in $(seq 1200); do
    if grep -q 'signature: drop uploaded\|signature: drop write failed\|e2e drop FAIL\|toast Couldn' "$log" 2>/dev/null; then
      grep 'signature: \|e2e drop' "$log" | sed 's/^.\{21\}//'
      return
    fi
    sleep 0.1
  done
  echo "the program never installed the picture; its log ends:" >&2
  tail -5 "$log" >&2
  exit 1
}
