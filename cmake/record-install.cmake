# The install's last rule: it records every file the install put in place, at the path it was written to.
# install_manifest.txt leaves out the DESTDIR the files went under, so that removing what it lists after a staged
# install removes the system's own files; this record keeps it. Each install rewrites it, so it always lists the
# last one, which the uninstall target removes (uninstall.cmake).
# Expects drovane_install_record, the record's path, from the install's code before it.
list(TRANSFORM CMAKE_INSTALL_MANIFEST_FILES PREPEND "$ENV{DESTDIR}" OUTPUT_VARIABLE installed)
list(JOIN installed "\n" installed)
file(WRITE "${drovane_install_record}" "${installed}\n")
