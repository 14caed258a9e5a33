// The program that builds the test programs' precompiled header
// (quorl_test_pch in cmake/Quorl.cmake); it does nothing itself.
int main() { return 0; }
