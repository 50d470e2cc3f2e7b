/* The lower bound of scripts/compare.sh: reads the state file that the
 * script writes (one parent or VLAN per line, no escapes in its strings) and
 * prints, for each VLAN, a template of one VLAN's JSON output with that
 * VLAN's values put in: the least work that gives vyncim's bytes.
 *
 *   compare_lower_bound STATE TEMPLATE
 *
 * The template is the text between the "[" and "]" lines of vyncim's output
 * for one VLAN; \001 followed by K, M, N, I or P stands for the VLAN's key,
 * name, number, parent id and parent name. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct Text
{
    const char* p;
    size_t n;
};

static char* ReadAll(const char* path, size_t* size)
{
    FILE* f = fopen(path, "rb");
    if (f == NULL)
    {
        perror(path);
        exit(1);
    }
    size_t cap = 1 << 20, n = 0;
    char* buf = malloc(cap);
    for (;;)
    {
        if (n == cap && (buf = realloc(buf, cap *= 2)) == NULL)
            exit(1);
        size_t got = fread(buf + n, 1, cap - n, f);
        if (got == 0)
            break;
        n += got;
    }
    fclose(f);
    *size = n;
    return buf;
}

/* The text of "name": "..." (or the digits of "name": 12) on this line. */
static struct Text Field(const char* line, const char* end, const char* name)
{
    struct Text t = {NULL, 0};
    size_t len = strlen(name);
    for (const char* s = line; s + len + 4 < end; ++s)
    {
        if (s[0] != '"' || memcmp(s + 1, name, len) != 0 || s[len + 1] != '"' || s[len + 2] != ':')
            continue;
        const char* v = s + len + 3;
        while (v < end && *v == ' ')
            ++v;
        int quoted = v < end && *v == '"';
        if (quoted)
            ++v;
        const char* e = v;
        while (e < end && (quoted ? *e != '"' : (*e >= '0' && *e <= '9')))
            ++e;
        t.p = v;
        t.n = (size_t)(e - v);
        return t;
    }
    return t;
}

struct Parent
{
    struct Text id, name;
};

static char g_out[1 << 16];
static size_t g_used;

static void Put(const char* p, size_t n)
{
    if (g_used + n > sizeof g_out)
    {
        fwrite(g_out, 1, g_used, stdout);
        g_used = 0;
        if (n > sizeof g_out)
        {
            fwrite(p, 1, n, stdout);
            return;
        }
    }
    memcpy(g_out + g_used, p, n);
    g_used += n;
}

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: %s STATE TEMPLATE\n", argv[0]);
        return 64;
    }
    size_t stateSize, tplSize;
    char* state = ReadAll(argv[1], &stateSize);
    char* tpl = ReadAll(argv[2], &tplSize);
    if (tplSize > 0 && tpl[tplSize - 1] == '\n')
        --tplSize;

    struct Parent* parents = NULL;
    size_t nParents = 0;
    int first = 1;
    for (const char* line = state; line < state + stateSize;)
    {
        const char* end = memchr(line, '\n', (size_t)(state + stateSize - line));
        if (end == NULL)
            end = state + stateSize;
        struct Text id = Field(line, end, "id");
        struct Text key = Field(line, end, "key");
        if (id.p != NULL)
        {
            parents = realloc(parents, (nParents + 1) * sizeof *parents);
            parents[nParents].id = id;
            parents[nParents++].name = Field(line, end, "name");
        }
        else if (key.p != NULL)
        {
            struct Text values[5] = {key,
                                     Field(line, end, "name"),
                                     Field(line, end, "number"),
                                     Field(line, end, "parent"),
                                     {"", 0}};
            for (size_t i = 0; i < nParents; ++i)
                if (parents[i].id.n == values[3].n && memcmp(parents[i].id.p, values[3].p, values[3].n) == 0)
                    values[4] = parents[i].name;
            Put(first ? "[\n" : ",\n", 2);
            first = 0;
            const char* t = tpl;
            const char* tend = tpl + tplSize;
            while (t < tend)
            {
                const char* mark = memchr(t, 1, (size_t)(tend - t));
                if (mark == NULL || mark + 1 >= tend)
                {
                    Put(t, (size_t)(tend - t));
                    break;
                }
                Put(t, (size_t)(mark - t));
                const char* which = strchr("KMNIP", mark[1]);
                if (which != NULL)
                    Put(values[which - "KMNIP"].p, values[which - "KMNIP"].n);
                t = mark + 2;
            }
        }
        line = end + 1;
    }
    Put(first ? "[]\n" : "\n]\n", 3);
    fwrite(g_out, 1, g_used, stdout);
    free(parents);
    free(state);
    free(tpl);
    return 0;
}
