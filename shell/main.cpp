// Program entry (filled in by the shell work).
int main() { return 0; }
