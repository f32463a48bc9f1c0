// The start-up reference: a C++ program that does nothing.
int main() { return 0; }
