// The program that links one layer with the layers below it and nothing
// else (see CMakeLists.txt): it only has to link.
int main() { return 0; }
