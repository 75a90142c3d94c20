# The dashboard with a small to-do list: what the host holds with no large input.
prepare() { :; }
drive() { :; }
