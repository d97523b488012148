// Anchor source for a precompiled-header donor target.
