# Writes INPUT as a C++ byte array named IDENT in namespace NS to OUTPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "namespace ${NS}\n{\n    extern const unsigned char ${IDENT}[];\n    extern const int ${IDENT}Size;\n    const unsigned char ${IDENT}[] = {\n${bytes}0 };\n    const int ${IDENT}Size = ${size};\n}\n")
