# An Adam7-interlaced PNG of 49 megapixels (8064 x 6048) dropped on the page
# as the signature.
picture=logo.png
make_picture() { "$root/build/bench/large_picture" interlaced-png 8064 6048 "$1"; }
# shellcheck source=bench/host_memory/dropped_signature.bash
source "$inputs/dropped_signature.bash"
