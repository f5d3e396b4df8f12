# Read by cpack once per generator.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /opt/vok-remote)
else()
  # The update image: the folder itself, below its top-level directory.
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
endif()
