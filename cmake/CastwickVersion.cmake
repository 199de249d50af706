# The project's version carried into the Windows programs: each shipped program gets a version
# resource and an application manifest of its own, made from cmake/version.rc.in and
# cmake/app.manifest.in.

# The product name in every program's version resource.
set(CASTWICK_PRODUCT_NAME "Castwick Tools")

# castwick_version_resource(TARGET DESCRIPTION): adds a version resource to the program TARGET
# with the project's version, DESCRIPTION as its file description, TARGET as its internal name
# and TARGET.exe as its original file name, and the application manifest that runs it as its
# invoker on every system from Windows Vista on. DESCRIPTION must not hold double quotes.
function(castwick_version_resource target description)
  set(CASTWICK_RC_DESCRIPTION "${description}")
  set(CASTWICK_RC_NAME "${target}")
  set(CASTWICK_RC_FILE "${target}.exe")
  set(CASTWICK_RC_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/app.manifest.in "${CASTWICK_RC_MANIFEST}" @ONLY)
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in "${rc}" @ONLY)
  # The manifest is read by the resource compiler, not #included: a changed one is named here.
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${CASTWICK_RC_MANIFEST}")
  target_sources(${target} PRIVATE "${rc}")
endfunction()
