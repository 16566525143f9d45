// Runs the page probe, which lives in a shared library (see PageProbe.cpp for why).
extern "C" int vesprelPageProbeMain();

int main()
{
    return vesprelPageProbeMain();
}
