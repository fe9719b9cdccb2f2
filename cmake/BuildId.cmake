# The build identifier (git short hash) is refreshed at every build, not only at configure time.
set(VARNALO_BUILD_ID_HEADER ${PROJECT_BINARY_DIR}/generated/build_id.h)
add_custom_target(varnalo_build_id
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${VARNALO_BUILD_ID_HEADER}
          -P ${PROJECT_SOURCE_DIR}/cmake/WriteBuildId.cmake
  BYPRODUCTS ${VARNALO_BUILD_ID_HEADER}
  COMMENT "build identifier")
