#include "Application.h"
#include "AtualizaLUMEDA.h"

// The program block: the one main window and the message loop until it closes.
int main(int, char *argv[])
{
    Application application(argv[0]);
    TAtualizacaoLUMEDA AtualizacaoLUMEDA;
    AtualizacaoLUMEDA.show();
    return Application::exec();
}
