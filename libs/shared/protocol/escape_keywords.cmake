# protoc 3.21 names the accessor of a field called "requires" after it, and
# "requires" is a keyword since C++20: the accessors become "requires_", the name
# that later protoc versions give them. Run as: cmake -DFILE=path -P this.
file(READ ${FILE} text)
string(REGEX REPLACE "([^A-Za-z0-9_\"])requires\\(" "\\1requires_(" text "${text}")
file(WRITE ${FILE} "${text}")
