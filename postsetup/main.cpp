// Placeholder entry until the post-setup actions land.
int wmain() { return 0; }
