# Gathers the site anew: cmake -DSITE=FOLDER -DFILES=LIST -DZIPS=LIST -P site.cmake copies every file of FILES, and
# each of ZIPS that exists, into FOLDER.
file(REMOVE_RECURSE "${SITE}")
file(MAKE_DIRECTORY "${SITE}")
file(COPY ${FILES} DESTINATION "${SITE}")
foreach(zip ${ZIPS})
  if(EXISTS "${zip}")
    file(COPY "${zip}" DESTINATION "${SITE}")
  endif()
endforeach()
