# A photo of 49 megapixels (8064 x 6048, as a phone takes it) dropped on the
# page as the signature.
picture=photo.jpg
make_picture() { "$root/build/bench/large_picture" jpeg 8064 6048 "$1"; }
# shellcheck source=bench/host_memory/dropped_signature.bash
source "$inputs/dropped_signature.bash"
