# A data folder holding a 1.5 GiB file (sparse: quick to make, read as
# zeros) copied to a new folder through the page's "copyData", as Settings
# and the first run ask for it.
prepare() {
  mkdir -p "$data/panels"
  truncate -s 1536M "$data/archive.bin"
  page_web
}

drive() {
  page_command '{"cmd":"copyData","to":"'"$home/Copied"'"}'
  for _ in $(seq 1200); do
    grep -q 'data: copied ' "$log" 2>/dev/null && break
    sleep 0.2
  done
  grep -o 'data: cop.*' "$log" | tail -2
}
