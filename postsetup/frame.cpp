// Placeholder unit until the post-setup actions land.
