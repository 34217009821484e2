// The bridge library's exports are added by the bridge API folder.
