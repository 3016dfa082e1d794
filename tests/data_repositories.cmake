# Sources of this area are added with target_sources().
