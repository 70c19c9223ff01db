// The precompiled header's owner: a file with no code of its own.
