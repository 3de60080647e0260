// placeholder unit of an empty library
