namespace tamsel {}
