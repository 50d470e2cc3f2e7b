# Included by install-time scripts: makes installed directories with an
# explicit mode, whatever the installing user's umask.

set(_vyn_dir_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Makes dir and its missing parents 0755; a directory that exists is left
# as it is (/etc, /var).
function(vyn_install_dir dir)
  if(IS_DIRECTORY "${dir}")
    return()
  endif()
  get_filename_component(parent "${dir}" DIRECTORY)
  if(NOT parent STREQUAL dir)
    vyn_install_dir("${parent}")
  endif()
  file(MAKE_DIRECTORY "${dir}")
  file(CHMOD "${dir}" DIRECTORY_PERMISSIONS ${_vyn_dir_mode})
endfunction()
