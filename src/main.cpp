// The process entry: the start sequence and the route table.
int main() { return 0; }
