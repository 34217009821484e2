// The catalog entries are added with the language library.
