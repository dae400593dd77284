# Installing: the program folder as the build tree holds it (programs, catalogue, device limits,
# sounds, Data/), its two output folders, and the list "Uninstall.txt" the uninstaller works
# through. For one user: cmake --install build --prefix ~/RizarHalvex, then copy
# RizarHalvex.desktop from there into ~/.local/share/applications (its Exec line names the folder).
set(_programs halvex Upgrade)
if(TARGET Tarnel_Pro)
  list(APPEND _programs Tarnel_Pro Uninstall)
endif()
install(TARGETS ${_programs} RUNTIME DESTINATION .)
if(TARGET dvddec)
  install(TARGETS dvddec LIBRARY DESTINATION Data)
endif()
install(FILES ${HALVEX_PROGRAM_DIR}/format.dat ${HALVEX_PROGRAM_DIR}/limits.dat
              ${PROJECT_SOURCE_DIR}/data/Uninstall.txt DESTINATION .)
install(FILES ${HALVEX_PROGRAM_DIR}/Data/oldfilm.dat DESTINATION Data)
if(TARGET Tarnel_Pro)
  install(FILES ${HALVEX_PROGRAM_DIR}/Complete.wav ${HALVEX_PROGRAM_DIR}/Load.gif DESTINATION .)
  install(DIRECTORY ${HALVEX_PROGRAM_DIR}/Data/art DESTINATION Data FILES_MATCHING PATTERN "*.png")
endif()
install(DIRECTORY DESTINATION OutputVideo)
install(DIRECTORY DESTINATION OutputPicture)
# The desktop entry starts the installed program by its full path.
install(CODE "set(HALVEX_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")")
install(CODE [[
  set(_folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(READ "${HALVEX_SOURCE_DIR}/data/RizarHalvex.desktop" _entry)
  string(REPLACE "TryExec=Tarnel_Pro" "TryExec=${CMAKE_INSTALL_PREFIX}/Tarnel_Pro" _entry "${_entry}")
  string(REPLACE "\nExec=Tarnel_Pro" "\nExec=\"${CMAKE_INSTALL_PREFIX}/Tarnel_Pro\"" _entry "${_entry}")
  file(WRITE "${_folder}/RizarHalvex.desktop" "${_entry}")
]])
