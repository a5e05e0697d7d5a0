// Keeps the end-to-end support library non-empty.
