# Time per frame against N (1920 x 1080, one thread) from velmora_bench's
# --plot-data output.  gnuplot -e "data='plot.dat'; out='plot.png'" bench/plot.gp
if (!exists("data")) data = "bench/results/plot.dat"
if (!exists("out")) out = "bench/results/plot.png"
if (!exists("kernels")) kernels = ""
set terminal pngcairo size 900,560 font "DejaVu Sans,11"
set output out
set datafile missing "NaN"
set title "Chroma subsampling round trip, 1920 × 1080, one thread" . (kernels ne "" ? " (Velmora kernels: " . kernels . ")" : "")
set xlabel "N (Lanczos order / zimg taps / swscale param; 0 = Velmora box)"
set ylabel "ms per frame"
set xrange [-0.5:8.5]
set xtics ("box" 0, "1" 1, "2" 2, "3" 3, "8" 8)
set yrange [0:*]
set grid ytics
set key top left box opaque
plot data using 1:2 with linespoints lw 2 pt 7 lc rgb "#c0392b" title "Velmora 4:2:0", \
     data using 1:3 with linespoints lw 2 pt 5 lc rgb "#e67e22" dt 2 title "Velmora 4:2:2", \
     data using 1:4 with linespoints lw 2 pt 7 lc rgb "#2471a3" title "zimg 4:2:0", \
     data using 1:5 with linespoints lw 2 pt 5 lc rgb "#5dade2" dt 2 title "zimg 4:2:2", \
     data using 1:6 with linespoints lw 2 pt 7 lc rgb "#1e8449" title "swscale 4:2:0", \
     data using 1:7 with linespoints lw 2 pt 5 lc rgb "#58d68d" dt 2 title "swscale 4:2:2", \
     data using 1:8 with lines lw 2 lc rgb "#555555" dt 3 title "frame copy"
