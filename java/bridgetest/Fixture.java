package bridgetest;

// Fields of every type letter, methods of every return type, constructors and exceptions for
// the Java bridge's tests.
public class Fixture {
    public static boolean sZ = true;
    public static byte sB = 5;
    public static char sC = 'c';
    public static short sS = 300;
    public static int sI = 7;
    public static long sJ = 1L << 40;
    public static float sF = 1.5f;
    public static double sD = 2.25;
    public static String sL = "static text";
    public static byte[] sArr = {1, 2, 3};
    public static String sNull = null;

    public boolean z = true;
    public byte b = 5;
    public char c = 'c';
    public short s = 300;
    public int i = 7;
    public long j = 1L << 40;
    public float f = 1.5f;
    public double d = 2.25;
    public String l = "instance text";
    public byte[] arr = {1, 2, 3};

    public Fixture() {}

    public Fixture(int i, String l) {
        this.i = i;
        this.l = l;
    }

    public int getI() { return i; }
    public String getL() { return l; }
    public boolean isPositive() { return i > 0; }

    public static boolean rZ() { return true; }
    public static byte rB() { return 5; }
    public static char rC() { return 'c'; }
    public static short rS() { return 300; }
    public static int rI() { return 7; }
    public static long rJ() { return 1L << 40; }
    public static float rF() { return 1.5f; }
    public static double rD() { return 2.25; }
    public static String rL() { return "text"; }
    public static int[] rArr() { return new int[] {1, 2}; }
    public static void rV() {}

    public static int add(int a, int b) { return a + b; }
    public static int answer() { return 42; }
    public static String echo(String text) { return text; }
    public static int length(String text) { return text.length(); }

    public static void throwPlain() { throw new IllegalStateException(); }
    public static void throwWithMessage(String message) { throw new IllegalArgumentException(message); }
    public static void throwWithCause() {
        throw new RuntimeException("outer", new java.io.IOException("inner"));
    }
    public static int throwingInt() { throw new UnsupportedOperationException("no int"); }

    public static void print(String text) {
        System.out.println("out:" + text);
        System.err.println("err:" + text);
        System.out.flush();
        System.err.flush();
    }

    public static String property(String name) { return System.getProperty(name); }

    // Each dereference of null is a SIGSEGV that the JVM turns into a NullPointerException.
    public static int nullPointerLoop(int rounds) {
        int caught = 0;
        Object nothing = null;
        for (int n = 0; n < rounds; n++) {
            try {
                nothing.hashCode();
            } catch (NullPointerException e) {
                caught++;
            }
        }
        return caught;
    }
}
