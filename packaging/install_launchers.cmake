# Runs at install time (from the install script): writes the desktop entry and the systemd
# user unit for the prefix being installed to, then installs them.
#
# In: CMAKE_INSTALL_PREFIX (the install-time prefix; DESTDIR comes from the environment),
# KX_BINDIR and KX_DATADIR (relative install folders), KX_TEMPLATES (this folder) and
# KX_STAGE (a build folder for the written files).

set(KX_PROGRAM "${CMAKE_INSTALL_PREFIX}/${KX_BINDIR}/tavrin-lite")
configure_file("${KX_TEMPLATES}/tavrin-lite.desktop.in" "${KX_STAGE}/tavrin-lite.desktop" @ONLY)
configure_file("${KX_TEMPLATES}/tavrin-lite.service.in" "${KX_STAGE}/tavrin-lite.service" @ONLY)

# systemd finds user units in /usr/lib/systemd/user (where Debian packages put them) and
# in systemd/user under every XDG data folder (~/.local/share, /usr/local/share, ...).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/user")
else()
  set(unit_dir "${CMAKE_INSTALL_PREFIX}/${KX_DATADIR}/systemd/user")
endif()

file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${KX_DATADIR}/applications" TYPE FILE
     FILES "${KX_STAGE}/tavrin-lite.desktop")
file(INSTALL DESTINATION "${unit_dir}" TYPE FILE FILES "${KX_STAGE}/tavrin-lite.service")
