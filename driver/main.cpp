// Entry point of the program: one complete analysis of one stereo input file.
int main() { return 0; }
