# Writes the site archive's SQL migrations into a C++ file, in the order of their numbers.
# Called with -DOUT=file.cpp -DIN=first.sql;second.sql;...
list(SORT IN)
set(body "")
foreach(file ${IN})
    get_filename_component(name ${file} NAME_WE)
    string(REGEX MATCH "^[0-9]+" number ${name})
    math(EXPR number "${number}")
    file(READ ${file} sql)
    string(APPEND body "    {${number}, \"${name}\", R\"mx40dsql(${sql})mx40dsql\"},\n")
endforeach()
file(WRITE ${OUT}.new "// Made by EmbedMigrations.cmake from src/archive/migrations: do not edit.\n#include \"archive/PgConnection.h\"\n\nnamespace mx40d::sitearchive {\n\nconst std::vector<Migration>& migrations() {\n    static const std::vector<Migration> all = {\n${body}    };\n    return all;\n}\n\n}  // namespace mx40d::sitearchive\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.new ${OUT})
