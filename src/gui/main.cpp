#include "Application.h"
#include "AtualizaLUMEDA.h"

// The program block: the one main window and the message loop until it closes.
int main(int argc, char *argv[])
{
    LumedaApplication application(argc, argv);
    TAtualizacaoLUMEDA AtualizacaoLUMEDA;
    AtualizacaoLUMEDA.show();
    return LumedaApplication::exec();
}
