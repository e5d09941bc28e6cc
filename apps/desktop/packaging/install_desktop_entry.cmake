# Writes the desktop entry at install time, when the prefix is known. Run by `cmake --install`
# with TOVRIN_ENTRY_TEMPLATE, TOVRIN_ENTRY_FILE and TOVRIN_INSTALLED_PROGRAM set.
#
# The program's path becomes one quoted argument of the Exec key: inside the double quotes `"`,
# `` ` ``, `$` and `\` are escaped with a backslash and `%` is doubled, so no field code is read;
# then the value itself escapes each backslash once more, as every string value of an entry does.
set(argument "${TOVRIN_INSTALLED_PROGRAM}")
string(REPLACE "\\" "\\\\" argument "${argument}")
string(REPLACE "\"" "\\\"" argument "${argument}")
string(REPLACE "`" "\\`" argument "${argument}")
string(REPLACE "$" "\\$" argument "${argument}")
string(REPLACE "%" "%%" argument "${argument}")
string(REPLACE "\\" "\\\\" TOVRIN_ENTRY_EXEC "\"${argument}\"")
configure_file("${TOVRIN_ENTRY_TEMPLATE}" "${TOVRIN_ENTRY_FILE}" @ONLY)
message(STATUS "Installing: ${TOVRIN_ENTRY_FILE}")
